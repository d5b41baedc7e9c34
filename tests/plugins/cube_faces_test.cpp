// The Cube's faces where they meet: turned nearly edge-on, a face whose top
// edge is nearly level is still drawn in the rows it covers, so the faces
// that share its edges leave no seam that draft does not show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugins/plugin_fixture.h"
#include "tests/support/uniform_picture.h"

namespace korvo::testing {
namespace {

UniformCase CubeCase(int32_t width, int32_t height,
                     std::vector<std::pair<std::string, std::string>> params) {
  UniformCase c;
  c.deliverable = "KorvoFXCube";
  c.width = width;
  c.height = height;
  c.params = std::move(params);
  return c;
}

TEST(CubeFacesTest, FacesSharingAnEdgeLeaveNoSeam) {
  const std::unique_ptr<PluginModule> cube = LoadPlugin("KorvoFXCube");
  ASSERT_TRUE(cube->Loaded());
  // Before, a seam along row 219, x 74..96, down to alpha 11; and four
  // pixels of row 33 down to 104, where draft covers at 253.
  const UniformCase cases[] = {
      CubeCase(240, 320,
               {{"Cube Depth", "11.95"},
                {"Tumble", "89.64"},
                {"Spin", "270.19"},
                {"X Scale", "79.81"},
                {"Distance", "4.16"},
                {"Position", "-75.24,346"}}),
      CubeCase(48, 48,
               {{"Cube Depth", "4"},
                {"Tumble", "-90"},
                {"Spin", "-90"},
                {"X Scale", "228"},
                {"Distance", "2.4"},
                {"Camera X Y", "62.98,44.96"}}),
  };
  for (const UniformCase& c : cases) {
    SCOPED_TRACE(HostCommand(c, true, "flat.png"));
    const UniformRender best = RenderUniform(cube->Entry(), c, true);
    const UniformRender draft = RenderUniform(cube->Entry(), c, false);
    ASSERT_EQ(best.error, "");
    ASSERT_EQ(draft.error, "");
    const UniformVerdict verdict = CheckUniform(best, draft);
    EXPECT_TRUE(verdict.Clean()) << verdict.Text();
  }
}

}  // namespace
}  // namespace korvo::testing
