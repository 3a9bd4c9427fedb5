#pragma once
// The main page's images drawn from its form at build time (the second
// stage of tools/artbuilder): the pre-rendered layers, "prerendered...png"
// at the root, and the label images under "png/prerendered_qlabel/".

// Makes them visible under ":/"; safe to call more than once.
void registerFormResources();
