#include "plateau_model.h"

namespace fit {

Extended PlateauModel(ParamVector p, DataPoint pt) {
  const Extended a = PlateauExpOfX(pt[1]);
  const Extended k = PlateauExpOfLevel(p[1]);
  const Extended b = PlateauExpOfBend(p[2]);
  return PlateauFromExps(a, k, b);
}

}  // namespace fit
