#pragma once
#include <string>
#include <vector>

// Whether a recorder's model name is one the package is meant for: an empty
// list takes every model; otherwise the name must equal one item exactly,
// byte for byte (so letter case counts).
bool IsModelAccepted(const std::vector<std::string>& models, const std::string& model);

// The text without leading and trailing white space (blanks, tabs, line
// breaks), as the recorder pads its answers.
std::string TrimWhiteSpace(const std::string& text);

// The model name as a recorder answers it: the text before the first NUL
// (recorders pad with NULs or blanks), without surrounding white space.
std::string ModelFromAnswer(const std::string& answer);
