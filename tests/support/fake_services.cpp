#include "tests/support/fake_services.h"
