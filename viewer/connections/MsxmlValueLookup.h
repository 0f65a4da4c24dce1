#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ws {

// Finds the text of an element along a path of up to four element names. The walk
// visits elements in document order with a level that starts at 0: an element named
// like the name for the current level (the fourth name for level 3 and above) raises
// the level, which never falls; the element at which the level reaches depth gives
// the result (all of its character data). False when the text does not parse or no
// element reached the depth.
bool MsxmlValueLookup(std::string_view xml, int depth, const std::vector<std::string>& names,
                      std::string& text);

}  // namespace ws
