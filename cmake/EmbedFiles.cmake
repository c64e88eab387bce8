# Turns files into a C++ source of byte arrays, for what a program carries
# inside itself (a page's HTML, CSS and script):
#   cmake -DOUT=station_page.cpp -DFUNCTION=StationPage -DDIR=page -DFILES=a.html,b.css -P EmbedFiles.cmake
# OUT defines `const std::vector<PageAsset>& FUNCTION()`, one entry a file of DIR by its name.
set(text "// Made by cmake/EmbedFiles.cmake from ${DIR}; not to be edited.\n#include <vector>\n\n#include \"page_source.h\"\n\nnamespace {\n")
set(entries "")
set(index 0)
string(REPLACE "," ";" names "${FILES}")
foreach(name IN LISTS names)
    file(READ "${DIR}/${name}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
        bytes "${bytes}")
    string(APPEND text "const unsigned char k${index}[] = {\n${bytes}0x00};\n")
    # The last byte is a terminator, not part of the file.
    string(APPEND entries "        {\"${name}\", k${index}, sizeof k${index} - 1},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\n}  // namespace\n\nconst std::vector<PageAsset>& ${FUNCTION}() {\n"
    "    static const std::vector<PageAsset> assets = {\n${entries}    };\n    return assets;\n}\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
