#pragma once
#include <string>
#include <vector>

// Fills the "%s" places of a glossary text with the arguments, in order, and
// turns "%%" into "%". The texts come from a table file on disk, so nothing
// else in them is taken as a conversion: any other "%" sequence stays as it
// is, and a "%s" beyond the arguments is left in place.
std::string FormatGlossText(const std::string& format, const std::vector<std::string>& arguments);
