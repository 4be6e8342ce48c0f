// The product's information records taken into the configuration, once, when the program
// starts: whether firmware files beside the program may be used, the recovery policy, and the
// product's erase and format defaults. A record that is missing keeps the configuration's value.
#pragma once

#include "config/config_info.h"
#include "firmware/resource_store.h"

void RkLoadProductRecords(const rk::CRkResourceStore& records, CRkConfigInfo& config);
