#include "curvefit/shared_fit.h"
