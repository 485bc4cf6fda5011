// The "quenlor://app/" scheme: which paths name a file of the front-end
// folder, what it serves, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell/gtk/app_scheme.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using quenlor::app::AppScheme;
using quenlor::app::frontend_relative_path;
using quenlor::app::mime_type_of;

TEST(AppSchemePaths, DecodesAndRefusesWhatLeavesTheFolder) {
  struct Case {
    const char* uri;
    // std::nullopt means the URI is refused, which differs from a path that merely names nothing.
    std::optional<std::string> relative;
  };
  // Escapes are decoded before the path is judged. "assets%2f..%2f..%2fx" becomes
  // "assets/../../x": one step down, two up, so it ends above the folder and must give nullopt
  // just like the plain spelling.
  const Case cases[] = {
      {"quenlor://app/", "index.html"},
      {"quenlor://app/index.html", "index.html"},
      {"quenlor://app/index.html?x=1#top", "index.html"},
      {"quenlor://app/assets/app.js", "assets/app.js"},
      {"quenlor://app/a%20b.css", "a b.css"},
      {"quenlor://app/./assets//app.js", "assets/app.js"},
      {"quenlor://app/assets/", "assets"},
      {"quenlor://app/%E2%82%AC.txt", "\xE2\x82\xAC.txt"},
      // out of the folder, however spelt
      {"quenlor://app/../x", std::nullopt},
      {"quenlor://app/assets/../../x", std::nullopt},
      {"quenlor://app/%2e%2e/x", std::nullopt},
      {"quenlor://app/..%2fx", std::nullopt},
      {"quenlor://app/assets%2f..%2f..%2fx", std::nullopt},
      // escapes that do not read, and a NUL
      {"quenlor://app/a%2", std::nullopt},
      {"quenlor://app/a%zz", std::nullopt},
      {"quenlor://app/a%00.html", std::nullopt},
      // other places
      {"quenlor://other/index.html", std::nullopt},
      {"http://app/index.html", std::nullopt},
      {"quenlor://app", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(frontend_relative_path(c.uri), c.relative) << c.uri;
}

TEST(AppSchemePaths, MimeTypesByExtension) {
  EXPECT_EQ(mime_type_of("index.html"), "text/html; charset=utf-8");
  // The extension is matched without regard to case, so "JS" finds the same type as "js".
  EXPECT_EQ(mime_type_of("assets/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_of("a/b.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_of("logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_of("font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_of("engine.wasm"), "application/wasm");
  EXPECT_EQ(mime_type_of("data.bin"), "application/octet-stream");
  // A leading dot starts a name, not an extension, so this falls through to the default type just
  // as a name without a dot does.
  EXPECT_EQ(mime_type_of(".hidden"), "application/octet-stream");
  EXPECT_EQ(mime_type_of("no-extension"), "application/octet-stream");
}

class AppSchemeFolder : public ::testing::Test {
 protected:
  // The members below are already built when this body runs, so temp can be used at once. The
  // folder "frontend" is what the scheme serves; secret.txt lies beside it, one level up.
  AppSchemeFolder() {
    root = temp.folder("frontend");
    temp.file("frontend/index.html", "<p>home</p>");
    temp.file("frontend/assets/app.js", "console.log(1);");
    temp.file("secret.txt", "not for pages");
    // A relative link target is read from the folder the link is in, so this one leads from
    // frontend/ to the secret beside it.
    fs::create_symlink("../secret.txt", root / "out.txt");
    fs::create_symlink("assets/app.js", root / "in.js");
    // Through this link "up/secret.txt" reaches the secret without any ".." in the URI, so
    // checking the text alone would let it pass; the resolved file has to be checked too.
    fs::create_symlink("..", root / "up");
  }
  test_support::TempFolder temp;
  fs::path root;
};

TEST_F(AppSchemeFolder, ServesFilesWithTheirTypes) {
  const AppScheme scheme(root);
  // The bare root stands for index.html, and the type follows from that name, not from the URI.
  const auto page = scheme.serve("quenlor://app/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<p>home</p>");
  const auto script = scheme.serve("quenlor://app/assets/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, "console.log(1);");
  // A link that stays inside is followed.
  EXPECT_EQ(scheme.serve("quenlor://app/in.js").body, "console.log(1);");
}

TEST_F(AppSchemeFolder, AnswersNotFoundForWhatIsNotAFileInside) {
  const AppScheme scheme(root);
  // A missing file, a folder, a path that climbs out, links that lead out and a foreign host all
  // give the same status and body, so a page cannot tell from the answer that secret.txt exists.
  for (const char* uri : {"quenlor://app/missing.js", "quenlor://app/assets", "quenlor://app/../secret.txt",
                          "quenlor://app/%2e%2e/secret.txt", "quenlor://app/out.txt", "quenlor://app/up/secret.txt",
                          "quenlor://elsewhere/index.html"}) {
    const auto answer = scheme.serve(uri);
    EXPECT_EQ(answer.status, 404) << uri;
    EXPECT_EQ(answer.body, "Not Found") << uri;
  }
}

TEST_F(AppSchemeFolder, WithoutAnIndexABuiltInPageSaysWhatToDo) {
  fs::remove(root / "index.html");
  // The status is 200 although the file is gone, because the built-in text takes the place of
  // index.html.
  const auto page = AppScheme(root).serve("quenlor://app/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, ::testing::HasSubstr(std::string(quenlor::app::kNoFrontEndText)));
  // The same without the folder itself; other files are still not there.
  const AppScheme none(temp.path() / "nowhere");
  // "nowhere" is not created, so a scheme must be constructible on a root that does not exist and
  // decide per request.
  EXPECT_EQ(none.serve("quenlor://app/").status, 200);
  EXPECT_EQ(none.serve("quenlor://app/app.js").status, 404);
}

TEST(AppSchemeRoot, TheEnvironmentNamesTheFolderElseTheOneBesideTheProgram) {
  {
    // The inner block ends this setting before the next one starts, so the two cases do not
    // overlap.
    test_support::ScopedEnv env("QUENLOR_FRONTEND_DIR", "/srv/front");
    EXPECT_EQ(quenlor::app::frontend_root(), fs::path("/srv/front"));
  }
  test_support::ScopedEnv env("QUENLOR_FRONTEND_DIR", std::nullopt);
  EXPECT_EQ(quenlor::app::frontend_root().filename(), "frontend");
  // /proc/self/exe links to the running program, which here is the test itself, so the default is
  // expected beside the test's binary.
  EXPECT_EQ(quenlor::app::frontend_root().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
