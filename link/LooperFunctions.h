#pragma once

#include <map>
#include <string>
#include <vector>

// The looper's assignable functions: code and display name, in display order. Fixed for
// the life of the program. Combo boxes list them with item id = code + 1.
class LooperFunctions
{
public:
    static constexpr int noFunction = 30000;  // named " ": a combo box drops empty texts

    LooperFunctions();

    void add (int code, const std::string& name);

    std::map<std::string, int> byName;
    std::map<int, std::string> byCode;
    std::vector<int> order;
};
