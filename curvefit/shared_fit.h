// curvefit --group COL --shared LIST: placeholder, filled below.
#pragma once
