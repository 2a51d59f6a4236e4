// SPDX-License-Identifier: MIT
// Renders one frame and exits: run under /usr/bin/time -v for the render's peak memory.
// Usage: render_once WIDTH HEIGHT 8|16|float SMOOTHNESS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/render_setup.h"

// Parses the four arguments, has a RenderJob load the module and fill the input image, and runs it
// a single time. It then prints the result code, audit summary and output digest, followed by the
// memory the images alone account for. Both lines appear even when the render fails; the exit
// status is 2 for bad arguments and 1 for a failed setup or render.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: render_once WIDTH HEIGHT 8|16|float SMOOTHNESS\n");
    return 2;
  }
  const auto depth = vadozadi::refhost::ParseDepth(argv[3]);
  if (!depth) {
    std::fprintf(stderr, "render_once: depth '%s' is not 8, 16 or float\n", argv[3]);
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  vadozadi::bench::RenderJob job(*depth, width, height, std::atof(argv[4]));
  const vadozadi::refhost::CommandResult result = job.Run();
  const double image_mib = static_cast<double>(width) * height *
                           vadozadi::refhost::BytesPerPixel(*depth) / (1024.0 * 1024.0);
  // The map takes 4 bytes per pixel at every depth, so 1920x1080 gives 7.9 MiB.
  const double map_mib = static_cast<double>(width) * height * 4.0 / (1024.0 * 1024.0);
  std::printf("render %dx%d/%s: code %d, audit %s, digest %016llx\n", width, height, argv[3],
              result.code, result.audit.Summary().c_str(),
              static_cast<unsigned long long>(vadozadi::refhost::RenderDigest(job.output())));
  std::printf("images it must hold: input %.1f MiB + output %.1f MiB + map %.1f MiB = %.1f MiB\n",
              image_mib, image_mib, map_mib, 2.0 * image_mib + map_mib);
  return result.ok() ? 0 : 1;
}
