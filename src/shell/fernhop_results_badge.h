// The results panel's moment: which kind of ending a solo run had (a new best,
// a medal earned, a trail finished, a trail failed or just a nice run), the
// title that goes with it, and the emblem drawn above the title. The emblem
// pops in and sways a little; under reduced motion it stands still.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "ui/control.h"

namespace fernhop {

enum class ResultsLook { nice_run, new_best, trail_finished, medal_earned, trail_failed };

struct ResultsMoment {
  ResultsLook look = ResultsLook::nice_run;
  int medal = 0;  // this run's medal on a finished trail: 1 Bronze, 2 Silver, 3 Gold
  std::string title;

  // A trail run is finished or failed, and a finish that beats the medal the
  // course had before is a medal earned; an endless run is a new best only
  // above the best it started with.
  static ResultsMoment for_run(const Dict& packet, const Dict& runner, std::int64_t start_best,
                               int start_medal);
  static ResultsMoment for_run(const FernhopStatePacket& packet, std::int64_t start_best,
                               int start_medal);

 private:
  // `medal`: what the run earned on its trail (unused in endless).
  static ResultsMoment _for_run(bool trail, int medal, std::int64_t score, std::int64_t start_best,
                                int start_medal);
};

class FernhopResultsBadge : public Control {
 public:
  static constexpr double POP_SECONDS = 0.45;
  static constexpr float HEIGHT = 104.0f;

  explicit FernhopResultsBadge(std::string name = "ResultsBadge");

  // Hidden for a nice run: that one keeps the plain panel.
  void set_moment(ResultsLook look, int medal);
  ResultsLook look() const { return _look; }
  int medal() const { return _medal; }
  // Seconds since the panel came up; `reduced_motion` draws it at rest.
  void set_age(double seconds, bool reduced_motion);
  // 0 while popping in, 1 at rest.
  float settled() const;
  // The emblem's main colour: the medal's metal, gold for a new best, a
  // muted grey for a failed trail.
  Color emblem_color() const;
  // The emblem's centre, in the control's own drawing space.
  Vec2 emblem_center() const;

  void _draw(Canvas& canvas) override;

 private:
  ResultsLook _look = ResultsLook::nice_run;
  int _medal = 0;
  double _age = 0.0;
  bool _reduced_motion = false;
};

}  // namespace fernhop
