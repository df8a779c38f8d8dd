// Holding back log lines (platform/log.h) for work that may be thrown away.
//
// A hold keeps back the lines the current thread logs while it lives, for
// work that may be thrown away and done again (an index load that a swap of
// the folder overtook): `discard()` drops what was held, and otherwise the
// lines are written when the hold ends. Holds nest; one hold belongs to the
// thread that made it.
//
//   LogHold hold;
//   load();
//   if (overtaken) hold.discard();
#pragma once

#include <QByteArray>
#include <vector>

namespace orvix {

class LogHold {
 public:
  LogHold();
  ~LogHold();
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;
  void discard() { lines_.clear(); }

 private:
  friend void holdOrWriteLine(QByteArray line);
  std::vector<QByteArray> lines_;
  LogHold* outer_;
};

}  // namespace orvix
