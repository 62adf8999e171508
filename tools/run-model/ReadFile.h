#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The whole of a regular file's bytes. `kind` names the file in the error
// ("Cannot read WAV file x: not a readable file.", "Cannot open model file x.").
inline std::vector<unsigned char> readWholeFile (const std::string& path, const std::string& kind)
{
    std::error_code error;
    if (! std::filesystem::is_regular_file (path, error))
        throw std::runtime_error ("Cannot read " + kind + " " + path + ": not a readable file.");
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("Cannot open " + kind + " " + path + ".");
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error ("Cannot read " + kind + " " + path + ".");
    return bytes;
}
