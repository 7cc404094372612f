#include "lq/app/top/top.h"
