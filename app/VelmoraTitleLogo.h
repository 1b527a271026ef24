#pragma once
// The title strip's logo drawing: the program's name as a word mark over a wave line,
// as SVG text of our own. The strip draws it as a one-colour silhouette.

namespace quillmere {

inline const char* velmoraTitleLogoSvg()
{
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="60" viewBox="0 0 400 60">
  <g>
    <path d="M4 40 C 24 8, 44 8, 64 40 S 104 72, 124 40 S 164 8, 184 40 L 184 46 C 164 14, 144 14, 124 46 S 84 78, 64 46 S 24 14, 4 46 Z" fill="#000000"/>
    <text x="200" y="46" font-family="sans-serif" font-size="44" font-weight="bold" fill="#000000">VELMORA</text>
  </g>
</svg>)svg";
}

} // namespace quillmere
