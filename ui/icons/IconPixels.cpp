// Build-time tool: reads the window icon's PNG pictures with the program's own reader and writes
// a C++ source holding their pixels (WindowIconPictures.h). Usage: quorvia_icon_pixels OUT.cpp PNG...
#include "PngImage.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

// Each picture's pixels go straight to the output as an array of their own, while its table row is
// gathered in a string and written after the last array, because the rows refer to the arrays by
// name. A call with too few arguments returns 2, an exception or a failed write 1.
int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.cpp PNG...\n", argv[0]);
        return 2;
    }
    try {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        // The generated source needs this header for more than the type: its extern declarations
        // give the const table and count external linkage.
        out << "// Made by quorvia_icon_pixels from the rendered icon; not to be edited.\n"
               "#include \"WindowIconPictures.h\"\n\nnamespace {\n";
        std::string table;
        char word[24];
        for (int i = 2; i < argc; ++i) {
            TPngImage png;
            png.LoadFromFile(argv[i]);
            const std::string name = "Pixels" + std::to_string(i - 2);
            out << "const std::uint32_t " << name << "[] = {";
            for (std::uint32_t y = 0; y < png.Height(); ++y) {
                // Rows are found by stride, so padding at their ends stays out of the array.
                const auto* row = reinterpret_cast<const std::uint32_t*>(png.Pixels() + y * png.Stride());
                for (std::uint32_t x = 0; x < png.Width(); ++x) {
                    std::snprintf(word, sizeof word, "%s0x%08x,", x % 8 == 0 ? "\n    " : " ", unsigned(row[x]));
                    out << word;
                }
            }
            out << "\n};\n";
            const bool premultiplied = png.Format() == TPngImage::PixelFormat::Argb32Premultiplied;
            table += "    {" + std::to_string(png.Width()) + ", " + std::to_string(png.Height()) + ", "
                     + (premultiplied ? "true, " : "false, ") + name + "},\n";
        }
        out << "} // namespace\n\nconst IconPicture WindowIconPictures[] = {\n" << table;
        out << "};\nconst std::size_t WindowIconPictureCount = " << argc - 2 << ";\n";
        // Closing flushes the buffered text, so the check below also sees a write that fails only
        // at the end.
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
            return 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}
