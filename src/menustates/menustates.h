#pragma once
// Every menu state of the stack, each in a header of its own.
//
// Thread safety: none; the engine thread only.

#include "menustates/colorswitchmenustate.h"
#include "menustates/configmenustate.h"
#include "menustates/emptyprojectmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustate.h"
#include "menustates/meshreviewmenustate.h"
#include "menustates/startmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "menustates/volumeactionmenustate.h"
