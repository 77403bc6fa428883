// Text forms of status codes and events, behind ncdGetErrorString and
// ncdGetEventString.
#pragma once

#include <cstdint>

#include "contract/event_names.h"

// The name of a status code, or "???" for a code without one. Constant text.
const char *ncdStatusName(int16_t code);
// One line for an event, in a process-wide buffer that the next call
// overwrites; "NULL" for no event, "UNKNOWN" for a tag without a text form.
const char *ncdEventText(const VcanEvent *event);
