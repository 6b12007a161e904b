#pragma once

// Raw mono float32 files, as sox writes them with "-t f32".
#include <cstdio>
#include <vector>

inline std::vector<float> loadRaw (const char* path)
{
    std::vector<float> v;
    if (FILE* f = std::fopen (path, "rb"))
    {
        float buf[4096];
        size_t n;
        while ((n = std::fread (buf, sizeof (float), 4096, f)) > 0)
            v.insert (v.end(), buf, buf + n);
        std::fclose (f);
    }
    return v;
}
