// The nesting bound: pages within it are left as they are, and past it exactly
// the tags that nest too deep are left out, with what a hiding element holds.
#include "retrieval/nesting_cap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(NestingCap, PagesWithinTheBoundAreLeftAlone) {
  const char* pages[] = {
      "<div><div>x</div></div><div><div>y</div></div>",
      "<p>one<p>two<p>three<p>four",  // a p closes the open one
      "<ul><li>a<li>b<li>c<li>d</ul>",
      "<br><br><img src=a><meta name=a><link rel=icon><hr>",  // void elements
      "<div><svg><path/><path/><path/><path/></svg></div>",   // self-closing in svg
      "<script><div><div><div><div></script>",                // raw text
      "<TITLE><b><b><b><b></title>",
      "<!-- <div><div><div><div> --><!doctype html><?x <div>?>",
      "<div title='<div><div><div>'></div>",  // quoted values
      "<div></DIV><div></div ><div></div><div></div>",
      "a < b <3 <",
  };
  for (const char* page : pages) EXPECT_EQ(cap_nesting(page, 2), std::nullopt) << page;
}

TEST(NestingCap, TagsPastTheBoundAreLeftOut) {
  struct Case {
    const char* page;
    const char* capped;
  };
  const Case cases[] = {
      {"<div><div><div>x</div>y</div></div>z", "<div><div>xy</div></div>z"},
      {"<div><span><b><i>x</i></b></span></div>", "<div><span>x</span></div>"},
      {"<div><div><div><meta name=a content=b><link rel=icon href=i>x",
       "<div><div><meta name=a content=b><link rel=icon href=i>x"},
      {"<div><div><p><script>s()</script></p></div></div>", "<div><div><script>s()</script></div></div>"},
      // What a hiding element holds stays hidden.
      {"<b><i><template><p>t</p></template>text</i></b>", "<b><i>text</i></b>"},
      {"<b><i><noscript><meta name=x>n</noscript><svg><title>s</title></svg>!</i></b>", "<b><i>!</i></b>"},
      // An end tag closes what it skips over, as the parser does.
      {"<div><div><div><span>x</div>y</div>", "<div><div>xy</div>"},
  };
  for (const auto& c : cases) {
    auto capped = cap_nesting(c.page, 2);
    ASSERT_TRUE(capped.has_value()) << c.page;
    EXPECT_EQ(*capped, c.capped) << c.page;
  }
}

}  // namespace
}  // namespace orvik
