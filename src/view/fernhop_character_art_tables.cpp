// Crop, anchor and garment tables of the rabbit's sheets, all in one place.
//
// They describe the art in these SVG sources (rasterised by the asset build to
// the .png paths the code loads):
//   assets/endless_rebuild/rabbit_animation.svg      body sheet, 4 x 4 cells of 320
//   assets/rabbit_customization/explorer_vest.svg    vest sheet, same layout
//   assets/rabbit_customization/meadow_scarf.svg     scarf sheet, same layout
//   assets/rabbit_customization/yellow_raincoat.svg  raincoat sheet, same layout
//   assets/rabbit_customization/sunday_suit.svg      suit sheet, the vest's crops
// Body crops, anchors and garment rows are in sheet pixels (absolute in the
// whole 1280 x 1280 sheet). A garment's anchor is the point of the garment, as
// fractions of its drawn width and height, that is put on the neck point.
// Change the art and these together: tests/view/character_sheet_test.cpp loads
// the rasterised sheets and checks every crop holds the drawing.
#include "view/fernhop_character_art.h"

namespace fernhop {

const std::array<Rect, 16> FernhopCharacterArt::REGIONS = {{
    Rect{17, 59, 290, 193},
    Rect{335, 56, 276, 221},
    Rect{684, 68, 258, 213},
    Rect{1000, 67, 240, 215},
    Rect{28, 347, 274, 250},
    Rect{361, 361, 254, 202},
    Rect{653, 364, 292, 205},
    Rect{984, 360, 249, 237},
    Rect{46, 633, 253, 272},
    Rect{360, 633, 254, 272},
    Rect{697, 632, 231, 274},
    Rect{1017, 666, 216, 193},
    Rect{33, 957, 270, 236},
    Rect{377, 1008, 249, 202},
    Rect{674, 947, 247, 264},
    Rect{996, 935, 237, 274},
}};

const std::array<Vec2, 16> FernhopCharacterArt::NECKS = {{
    Vec2{230, 184},
    Vec2{524, 209},
    Vec2{854, 219},
    Vec2{1162, 219},
    Vec2{236, 490},
    Vec2{534, 489},
    Vec2{871, 509},
    Vec2{1156, 521},
    Vec2{236, 812},
    Vec2{534, 812},
    Vec2{858, 728},
    Vec2{1161, 805},
    Vec2{220, 1122},
    Vec2{548, 1173},
    Vec2{855, 1120},
    Vec2{1150, 1106},
}};

const std::array<Vec2, 16> FernhopCharacterArt::HIPS = {{
    Vec2{124, 188},
    Vec2{428, 164},
    Vec2{769, 191},
    Vec2{1083, 211},
    Vec2{122, 501},
    Vec2{445, 487},
    Vec2{760, 491},
    Vec2{1070, 492},
    Vec2{146, 827},
    Vec2{455, 828},
    Vec2{783, 820},
    Vec2{1095, 798},
    Vec2{134, 1083},
    Vec2{457, 1157},
    Vec2{786, 1139},
    Vec2{1090, 1154},
}};

const std::array<Vec2, 16> FernhopCharacterArt::EYES = {{
    Vec2{268, 162},
    Vec2{564, 173},
    Vec2{889, 176},
    Vec2{1190, 172},
    Vec2{249, 438},
    Vec2{558, 442},
    Vec2{904, 465},
    Vec2{1193, 483},
    Vec2{265, 762},
    Vec2{563, 766},
    Vec2{887, 680},
    Vec2{1190, 760},
    Vec2{257, 1085},
    Vec2{584, 1132},
    Vec2{884, 1065},
    Vec2{1176, 1058},
}};

const std::array<Vec2, 16> FernhopCharacterArt::GARMENT_SIZES = {{
    Vec2{142, 74},
    Vec2{100, 120},
    Vec2{97, 121},
    Vec2{91, 131},
    Vec2{106, 143},
    Vec2{93, 122},
    Vec2{104, 115},
    Vec2{93, 117},
    Vec2{92, 153},
    Vec2{92, 153},
    Vec2{108, 132},
    Vec2{87, 120},
    Vec2{91, 121},
    Vec2{99, 108},
    Vec2{87, 158},
    Vec2{84, 156},
}};

const std::array<Rect, 16> FernhopCharacterArt::VEST_REGIONS = {{
    Rect{61, 141, 220, 124},
    Rect{401, 65, 159, 190},
    Rect{723, 64, 154, 192},
    Rect{1048, 56, 144, 208},
    Rect{76, 367, 168, 227},
    Rect{406, 383, 147, 193},
    Rect{718, 389, 165, 182},
    Rect{1046, 387, 147, 185},
    Rect{87, 679, 146, 242},
    Rect{407, 679, 146, 242},
    Rect{719, 662, 181, 195},
    Rect{1051, 705, 138, 190},
    Rect{88, 1024, 144, 192},
    Rect{401, 1034, 157, 171},
    Rect{731, 995, 138, 250},
    Rect{1053, 996, 133, 247},
}};

const std::array<Rect, 16> FernhopCharacterArt::SCARF_REGIONS = {{
    Rect{40, 98, 267, 129},
    Rect{342, 84, 275, 152},
    Rect{659, 84, 282, 152},
    Rect{979, 84, 282, 152},
    Rect{20, 405, 280, 150},
    Rect{342, 406, 275, 148},
    Rect{659, 405, 282, 150},
    Rect{984, 405, 272, 150},
    Rect{19, 724, 282, 152},
    Rect{338, 724, 285, 152},
    Rect{736, 633, 200, 212},
    Rect{980, 725, 280, 150},
    Rect{26, 1046, 268, 148},
    Rect{339, 1044, 282, 152},
    Rect{658, 1045, 285, 150},
    Rect{979, 1045, 282, 150},
}};

const std::array<Rect, 16> FernhopCharacterArt::COAT_REGIONS = {{
    Rect{56, 105, 239, 129},
    Rect{397, 57, 167, 205},
    Rect{719, 57, 162, 207},
    Rect{1044, 48, 152, 224},
    Rect{72, 358, 177, 245},
    Rect{403, 376, 155, 209},
    Rect{713, 382, 173, 197},
    Rect{1043, 380, 155, 200},
    Rect{83, 669, 153, 262},
    Rect{403, 669, 153, 262},
    Rect{715, 627, 220, 210},
    Rect{1048, 697, 145, 205},
    Rect{84, 1017, 152, 207},
    Rect{398, 1028, 165, 185},
    Rect{728, 985, 145, 270},
    Rect{1050, 987, 140, 267},
}};

const std::array<Vec2, 16> FernhopCharacterArt::VEST_NECKS = {{
    Vec2{0.86, 0.28},
    Vec2{0.795, 0.581},
    Vec2{0.804, 0.563},
    Vec2{0.775, 0.447},
    Vec2{0.898, 0.403},
    Vec2{0.804, 0.398},
    Vec2{0.839, 0.494},
    Vec2{0.756, 0.559},
    Vec2{0.843, 0.046},
    Vec2{0.692, 0.046},
    Vec2{0.82, 0.15},
    Vec2{0.688, 0.188},
    Vec2{0.779, 0.609},
    Vec2{0.736, 0.442},
    Vec2{0.82, 0.201},
    Vec2{0.71, 0.277},
}};

const std::array<Vec2, 16> FernhopCharacterArt::SCARF_NECKS = {{
    Vec2{0.81, 0.52},
    Vec2{0.673, 0.558},
    Vec2{0.673, 0.525},
    Vec2{0.682, 0.492},
    Vec2{0.688, 0.45},
    Vec2{0.673, 0.475},
    Vec2{0.673, 0.517},
    Vec2{0.67, 0.55},
    Vec2{0.824, 0.508},
    Vec2{0.675, 0.508},
    Vec2{0.78, 0.48},
    Vec2{0.679, 0.5},
    Vec2{0.673, 0.542},
    Vec2{0.664, 0.525},
    Vec2{0.728, 0.417},
    Vec2{0.673, 0.483},
}};

const std::array<Vec2, 16> FernhopCharacterArt::COAT_NECKS = {{
    Vec2{0.82, 0.33},
    Vec2{0.781, 0.602},
    Vec2{0.766, 0.59},
    Vec2{0.749, 0.475},
    Vec2{0.787, 0.433},
    Vec2{0.756, 0.431},
    Vec2{0.781, 0.528},
    Vec2{0.764, 0.582},
    Vec2{0.856, 0.097},
    Vec2{0.712, 0.097},
    Vec2{0.8, 0.18},
    Vec2{0.711, 0.377},
    Vec2{0.77, 0.628},
    Vec2{0.748, 0.476},
    Vec2{0.774, 0.235},
    Vec2{0.723, 0.315},
}};

const std::array<FernhopOutfitArt, 4> FernhopCharacterArt::OUTFITS = {{
    {"explorer_vest", "assets/rabbit_customization/explorer_vest.png", &VEST_REGIONS, &VEST_NECKS,
     Vec2{1.22f, 0.72f}, 0.0f, Vec2{0.0f, -10.0f}},
    {"meadow_scarf", "assets/rabbit_customization/meadow_scarf.png", &SCARF_REGIONS, &SCARF_NECKS,
     Vec2{1.0f, 1.0f}, 0.4f, Vec2{0.0f, 0.0f}},
    {"yellow_raincoat", "assets/rabbit_customization/yellow_raincoat.png", &COAT_REGIONS,
     &COAT_NECKS, Vec2{1.22f * 1.05f, 0.72f * 1.08f}, 0.0f, Vec2{0.0f, -10.0f}},
    // The suit is cut as the vest is, so it shares the vest's crops and anchors.
    {"sunday_suit", "assets/rabbit_customization/sunday_suit.png", &VEST_REGIONS, &VEST_NECKS,
     Vec2{1.22f, 0.72f}, 0.0f, Vec2{0.0f, -10.0f}},
}};

}  // namespace fernhop
