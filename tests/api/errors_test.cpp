// Error texts to statuses, and the JSON error body.
#include "api/errors.hpp"

#include <gtest/gtest.h>

namespace orvik::api {
namespace {

// Each case pairs a message with the status `api_error_status` should give. The cases show which
// checks compare the whole text and which look only at its start, that letter case counts, and
// that anything unmatched, including the empty text, falls back to 400.
TEST(ApiErrors, StatusFromTheWordsOfTheMessage) {
  struct Case {
    const char* message;
    unsigned status;
  };
  const Case cases[] = {
      {"Orvik is locked", 423},
      {"Orvik is locked.", 400},  // only the whole text
      {"Error: Orvik is locked", 400},
      {"orvik is locked", 400},
      {"That bookmark no longer exists", 404},
      {"The saved HTML copy is not available", 404},
      {"That URL is already on your Orvik", 409},
      {"STORAGE_FILE_EXISTS:/a/b.sqlite3 exists. Replace it?", 409},
      {"STORAGE_FILE_EXISTS:/a already exists", 409},
      {"Note: STORAGE_FILE_EXISTS: somewhere", 400},  // only at the start
      {"Could not fetch page details: timeout", 502},
      {"could not fetch page details", 400},  // case counts
      {"The page took too long to respond", 502},
      {"That collection no longer exists, it is already gone", 404},  // the first test that holds decides
      {"Orvik data lock was poisoned", 400},
      {"Could not write Orvik data: No space left on device", 400},
      {"", 400},
  };
  // The message is streamed into the failure output, so a failing row names its own case.
  for (const auto& c : cases) EXPECT_EQ(api_error_status(c.message), c.status) << c.message;
}

// The expected body has no spaces and escapes the inner quotes as \", so the message comes back
// byte for byte inside the JSON. The 409 is worked out from the message text, not passed in by the
// caller.
TEST(ApiErrors, ErrorBodyIsCompactJsonWithTheMessageUnchanged) {
  Response r = api_error_response(ApiError("Bookmark 2: that \"URL\" is already on your Orvik"));
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"error":"Bookmark 2: that \"URL\" is already on your Orvik"})");

  // `forbidden` builds the same {"error":...} body shape, with status 403.
  Response refused = forbidden("no");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, R"({"error":"no"})");
}

TEST(ApiErrors, TheAddressOfAFailedPageRequestIsLeftOut) {
  struct Case {
    const char* message;
    unsigned status;
    const char* body;
  };
  // In each case everything from " for url (" to the end, query included, is cut from the body,
  // while a prefix such as "Bookmark 1 metadata fetch failed:" stays. The third message has no
  // address and comes back unchanged.
  const Case cases[] = {
      {"Bookmark 1 metadata fetch failed: Could not fetch page details: error sending request for url "
       "(https://secret.example/?token=x)",
       502, R"({"error":"Bookmark 1 metadata fetch failed: Could not fetch page details: error sending request"})"},
      {"Could not fetch page details: builder error for url (ftp://x/)", 502,
       R"({"error":"Could not fetch page details: builder error"})"},
      {"Could not fetch page details: error sending request", 502,
       R"({"error":"Could not fetch page details: error sending request"})"},
  };
  for (const Case& c : cases) {
    Response r = api_error_response(ApiError(c.message));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
}  // namespace orvik::api
