// How the shell reaches the player's progress: the store keeps the file and
// the typed fields the screens read.
#include "core/files.h"
#include "shell/fernhop_shell.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {

// Creates the store that the other methods here work through, so it has to run before
// course_selection, _track_trail, _save_blocked and the other readers, which use _progress without
// testing it.
void FernhopShell::_load_local_progress() {
  // A configured directory is used as it stands. An empty one falls back to the default, which is
  // ensured before its path is read.
  std::string directory = _options.data_directory;
  if (directory.empty()) {
    ensure_data_directory();
    directory = data_directory();
  }
  _progress = std::make_unique<FernhopProgressStore>(directory, _loop->clock());
  _progress->load_local_progress();
  // A new look reaches the race view at once; menus read it when built.
  _progress->look_changed.connect([this](const Dict& skin) {
    // The look can change while no race view exists, hence the test at the time of the signal.
    if (_arena) _arena->set_local_skin(Value(skin));
  });
}

void FernhopShell::_flush_local_progress() {
  // Does nothing before the store is loaded, as does _save_local_progress.
  if (_progress) _progress->flush_local_progress();
}

void FernhopShell::_save_local_progress() {
  if (_progress) _progress->save_local_progress();
}

void FernhopShell::_track_trail(const FernhopStatePacket& packet) {
  _progress->track_trail(packet);
}

bool FernhopShell::_save_blocked() const { return _progress->save_blocked(); }

Dict FernhopShell::_selected_skin() const { return _progress->selected_skin(); }

// The saved ids pass through the catalog's normalisation, so callers get its cleaned form and not
// the raw fields of the file.
Dict FernhopShell::course_selection() const {
  const FernhopProgressData& data = _progress->data();
  return FernhopCourseCatalog::normalize_settings(
      Dict{{"course_mode", data.course_mode},
           {"map_id", data.course_map_id},
           {"difficulty_id", data.course_difficulty_id}});
}

Dict FernhopShell::_course_record(const std::string& mode, const std::string& map,
                                  const std::string& difficulty) const {
  return _progress->course_record(mode, map, difficulty);
}

ShellTrailStats FernhopShell::_trail_stats() const {
  // The figures are copied, so the result does not follow later changes to the progress.
  const FernhopProgressData& data = _progress->data();
  ShellTrailStats stats;
  stats.runs = data.trail_runs;
  stats.carrots = data.trail_carrots;
  stats.distance = data.trail_distance;
  stats.best_score = data.trail_best_score;
  stats.xp = data.trail_xp;
  return stats;
}

}  // namespace fernhop
