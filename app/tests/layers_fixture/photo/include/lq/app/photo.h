#pragma once

#include "lq/app/top/top.h"
