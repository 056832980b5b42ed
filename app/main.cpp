/*
 * Creates the application, then returns runProgram's result as exit code.
 */
#include "app/Program.h"
#include "app/TonveraApplication.h"

int main(int argc, char **argv)
{
    TonveraApplication application(argc, argv);
    return runProgram(application);
}
