/*
 * Hands the command line to patchrenderMain unchanged and exits with the code it answers.
 */
#include "tools/patchrender/PatchRender.h"

int main(int argc, char** argv)
{
    return patchrenderMain(argc, argv);
}
