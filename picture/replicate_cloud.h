// The picture of a cloud of replicate fits: p1 against p2 with a histogram
// of each along its axis, or the histogram of p1 alone when there is one
// parameter.
//
// The frame of each parameter comes from the bulk of the cloud, not from its
// extremes: from the 0.5 % to the 99.5 % percentile (and the full-data
// value, which always lies inside), widened by a tenth of that width on
// each side.  A replicate beyond the frame in either parameter is drawn on
// the frame's edge as a diamond of its own ("outside-R", R its replicate
// number), and counted in the key below the panel; in a histogram it counts
// in the first or last bin, stacked on top in white, so that the bars of
// every histogram add up to the fitted replicates.
//
// The scatter's markers are semi-transparent, so the density of the cloud
// shows; the full-data fit is a vermillion marker drawn last.  Each
// histogram marks the percentile interval of its parameter (dashed) and the
// full-data value (solid vermillion), and labels one tick of its count axis:
// the largest bin.
//
//   +------------+        p2 histogram (ids p2-bin-K, p2-interval-low, p2-full)
//   |            |  +--+
//   |  p1 vs p2  |  |p1|  p1 histogram on the right, bars along x
//   |            |  |  |
//   +------------+  +--+
//   key: fitted replicates, full-data fit, the interval, replicates outside
#pragma once

#include <string>
#include <vector>

#include "picture/svg.h"

namespace fit {

// The percentiles that bound the bulk of a cloud.
inline constexpr Extended BULK_LOW = 0.005L;
inline constexpr Extended BULK_HIGH = 0.995L;

// The frame of one parameter: [min(low, full), max(high, full)] widened by a
// tenth of its width on each side (widened as PaddedRange does when it is
// too narrow to divide).
ValueRange BulkFrame(Extended low, Extended high, Extended full);

// One parameter of the cloud.
struct CloudAxis {
  std::string name;              // "p1"
  std::vector<Extended> values;  // the fitted replicates, in replicate order
  Extended full = 0.0L;          // the full-data fit
  ValueRange interval;           // the percentile interval at the level
  ValueRange frame;              // BulkFrame of its 0.5 % and 99.5 % percentiles
};

// The counts of a histogram over a frame: values below the frame count in
// the first bin's `outside`, values above in the last one's.
struct HistogramCounts {
  std::vector<int> inside;
  std::vector<int> outside;
};
HistogramCounts CountBins(const std::vector<Extended>& values, const ValueRange& frame, int bins);

// True when v lies beyond the frame.
bool Outside(Extended v, const ValueRange& frame);

// The region of the picture the cloud takes (frame edges, pixels) and the
// baseline of its key.
struct CloudRegion {
  Extended left = 0, top = 0, right = 0, bottom = 0;
  Extended keyTop = 0;
  Extended keyLeft = 0;
};

// p1 (y) against p2 (x) with both histograms; `replicates` numbers the values.
void DrawReplicateCloud(SvgPicture& picture, const CloudAxis& p1, const CloudAxis& p2,
                        const std::vector<int>& replicates, Extended level,
                        const CloudRegion& region);

// The histogram of one parameter, with the same marks.
void DrawReplicateHistogram(SvgPicture& picture, const CloudAxis& p1, Extended level,
                            const CloudRegion& region);

}  // namespace fit
