#include "uart/uart_worker.h"
