#include "TonveraApplication.h"

int main(int argc, char **argv)
{
    TonveraApplication application(argc, argv);
    return application.runProgram();
}
