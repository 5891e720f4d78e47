#include "capture/image_pipeline.h"

namespace picwell {

void draw_outlined(QImage&, int, int, const QString&) {}

void draw_overlay(QImage&, const QString&, const QString&) {}

}  // namespace picwell
