#include "ble/ble_worker.h"
