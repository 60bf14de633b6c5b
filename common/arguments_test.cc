#include "arguments.h"

#include <gtest/gtest.h>

namespace {

// The renderer's own words, from the first to the last of the sorted
// table, are found; names that merely resemble them are not.
TEST(ReservedWords, Lookup) {
  for (const char* word : {"aa_level", "box", "cylinder", "light_source", "pi",
                           "sphere_sweep", "union", "x", "yes", "z"})
    EXPECT_TRUE(sceneinc::is_reserved_word(word)) << word;
  for (const char* name :
       {"", "Box", "boxes", "Stays", "Light_Towers", "_", "a", "zz", "union2"})
    EXPECT_FALSE(sceneinc::is_reserved_word(name)) << name;
}

}  // namespace
