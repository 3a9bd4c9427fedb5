#pragma once
// The render tool as a function, so tests can run it in their own process
// with test modules registered. Answers the exit code; prints as the tool.
int patchrenderMain(int argc, char** argv);
