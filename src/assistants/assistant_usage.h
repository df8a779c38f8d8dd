// Where the assistants send their usage events ("supportassistant.open",
// "supportassistant.tip" …). The application connects its usage beacon
// here; without one the events go nowhere.
#pragma once
#include <QString>

namespace orvix::assistants {

class VXAssistantUsageEvents {
 public:
  virtual ~VXAssistantUsageEvents() = default;
  virtual void addEvent(const QString& name) = 0;
  virtual void addEvent(const QString& name, const QString& details, qint64 count) = 0;
};

// The receiver of the assistants' events; null (no events) until set. The
// receiver must outlive the assistants or be reset to null first.
VXAssistantUsageEvents* assistantUsageEvents();
void setAssistantUsageEvents(VXAssistantUsageEvents* events);

}  // namespace orvix::assistants
