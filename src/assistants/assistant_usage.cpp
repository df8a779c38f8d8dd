/*
 * Keeps one process-wide pointer to the event receiver; setting another replaces it without
 * deleting the old one.
 */
#include "assistants/assistant_usage.h"

namespace orvix::assistants {

namespace {
VXAssistantUsageEvents* gUsageEvents = nullptr;
}

VXAssistantUsageEvents* assistantUsageEvents() { return gUsageEvents; }
void setAssistantUsageEvents(VXAssistantUsageEvents* events) { gUsageEvents = events; }

}  // namespace orvix::assistants
