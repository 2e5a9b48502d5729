// The engine's start and its frames as the front end drives them: the execution driver and
// the application object it holds.

%{
#include "executiondriver/executiondriver.h"
#include "lvapplication/lvapplication.h"
%}

class ExecutionDriver
{
public:
    ExecutionDriver();
    ~ExecutionDriver();
};

class lvApplication
{
public:
    lvApplication();
    virtual ~lvApplication();
};
