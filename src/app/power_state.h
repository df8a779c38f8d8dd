// The load factor of the update schedule: how much longer an automatic
// update waits when the machine should be spared. 2 on battery power (UPower's
// "OnBattery") or when power-profiles-daemon runs the "power-saver" profile,
// else 1. Linux has no standard thermal state, so heat never raises it.
//
//   PowerState power;                    // the system bus
//   double f = power.loadFactor();
//
// Each answer asks the bus anew (short time-outs); a missing service counts
// as mains power and the balanced profile.
#pragma once

#include <QString>
#include <optional>

namespace orvix::app {

class LoadFactorSource {
 public:
  virtual ~LoadFactorSource() = default;
  virtual double loadFactor() = 0;
};

class PowerState : public LoadFactorSource {
 public:
  // `busAddress` empty: the system bus; else a private bus (tests).
  explicit PowerState(const QString& busAddress = QString());
  double loadFactor() override;
  // Nothing when the service does not answer.
  std::optional<bool> onBattery();
  std::optional<QString> activeProfile();

 private:
  QString busAddress_;
  QString connectionName_;
};

}  // namespace orvix::app
