# Rasterises every SVG source under assets/ into the build's asset folder:
# assets/<dir>/<name>.svg becomes ${CMAKE_BINARY_DIR}/assets/<dir>/<name>.png at
# the drawing's own size. The SVG itself is copied next to it as well, for the
# few images the code loads as SVG (the course-card layers).
#
# Target `fernhop_assets` is part of the default build; fernhop_view depends on
# it so tests and tools always find fresh PNGs.

find_program(FERNHOP_RSVG_CONVERT rsvg-convert)
set(FERNHOP_ASSET_BUILD_DIR "${CMAKE_BINARY_DIR}/assets" CACHE INTERNAL "Where packaged images are built")

file(GLOB_RECURSE fernhop_svg_sources CONFIGURE_DEPENDS
     RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*.svg")

set(fernhop_asset_outputs)
if(NOT FERNHOP_RSVG_CONVERT)
  message(WARNING "rsvg-convert not found (package librsvg2-bin): packaged images will not be built")
else()
  foreach(rel IN LISTS fernhop_svg_sources)
    set(src "${CMAKE_CURRENT_SOURCE_DIR}/${rel}")
    string(REGEX REPLACE "\\.svg$" ".png" rel_png "${rel}")
    set(png "${FERNHOP_ASSET_BUILD_DIR}/${rel_png}")
    set(svg_copy "${FERNHOP_ASSET_BUILD_DIR}/${rel}")
    get_filename_component(out_dir "${png}" DIRECTORY)
    add_custom_command(
      OUTPUT "${png}" "${svg_copy}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND "${FERNHOP_RSVG_CONVERT}" --output "${png}" "${src}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${svg_copy}"
      DEPENDS "${src}"
      COMMENT "Rasterising assets/${rel}"
      VERBATIM)
    list(APPEND fernhop_asset_outputs "${png}" "${svg_copy}")
  endforeach()
endif()

add_custom_target(fernhop_assets ALL DEPENDS ${fernhop_asset_outputs})
