#pragma once
#include "lq/app/low/low.h"
