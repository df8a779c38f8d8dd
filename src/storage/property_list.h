// Property lists as Qt values: the system services' conversion
// (services/property_list.h), under the names the storage code uses.
#pragma once

#include "services/property_list.h"

namespace orvix::storage {

using services::binaryPropertyListFromValue;
using services::propertyListFromData;
using services::xmlPropertyListFromValue;

}  // namespace orvix::storage
