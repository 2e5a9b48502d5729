// The containers of plain values, which the class declarations after them take and return.
LV_CS_LIST(IntList, int)
LV_CS_LIST(StringList, std::string)
LV_CS_MAP(FloatStringDict, float, std::string)
LV_CS_MAP(StringToIntMap, std::string, int)
