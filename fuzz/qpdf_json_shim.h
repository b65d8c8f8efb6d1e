// Forced into every translation unit of the fuzz build. qpdf's JSON.hh does not compile with clang in
// C++20 mode against libstdc++ 12 (a vector of the still incomplete JSON class); nothing here uses qpdf's
// JSON, so its header is kept out and the class is only declared, as qpdf's own declarations need.
#pragma once
class JSON;
