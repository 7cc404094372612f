#include "lq/app/low/low.h"

#include "lq/app/top/top.h"
