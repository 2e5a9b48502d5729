// The containers of engine classes and records, after the classes they hold.
LV_CS_MAP(StringToIntPairMap, std::string, std::pair< int,int >)

LV_CS_LIST(AboutLicenseList, AboutJSONParser::AboutLicenseEntry)
LV_CS_LIST(ArrowList, DecoratorToolManager::Arrow)
LV_CS_LIST(BoxList, DecoratorToolManager::Box)
LV_CS_LIST(CountVector, std::vector< glm::vec3 >)
LV_CS_LIST(FileHandleList, SB::FileHandle)
LV_CS_LIST(NarrationProjectList, PresentationFile::NarrationProject)
LV_CS_LIST(NarrationsList, PresentationFile::Narration)
// The path containers name their element as the engine declares it, not as the binding's path
// alias; the alias keeps its own text elsewhere.
LV_CS_NULL_TEXT(fs::path const &, "boost::filesystem::path const & type is null")
LV_CS_NULL_TEXT(%arg(std::vector< fs::path > const &), "std::vector< boost::filesystem::path > const & type is null")
LV_CS_LIST(PathList, boost::filesystem::path)
%clear std::vector< fs::path > const &;
LV_CS_LIST(PresentationEntryList, PresentationEntry)
LV_CS_LIST(RasterList, Raster)
LV_CS_LIST(RoiMetaList, ROIManager::RoiMeta)
LV_CS_LIST(RoomInfoList, PrivateRoomInfo)
LV_CS_LIST(ServerInfoList, ServerInfo)
LV_CS_LIST(SupplementaryFileList, PresentationFile::SupplementaryFile)
LV_CS_LIST(Vec4List, glm::vec4)
LV_CS_LIST(ViewProjectList, ViewProject)
LV_CS_LIST(VolumeLibraryList, VolumeLibrary::LibraryEntry)

LV_CS_NULL_TEXT(%arg(std::map< int,fs::path >::mapped_type const &),
                "std::map< int,boost::filesystem::path >::mapped_type const & type is null")
LV_CS_MAP(IndexedPathsMap, int, boost::filesystem::path)
%clear std::map< int,fs::path >::mapped_type const &;
%clear fs::path const &;
LV_CS_MAP(MultiTrackingPoints, int, OnionTrackingManager::OnionPointSeries)
LV_CS_MAP(ProjectCards, std::string, CardRecord)
LV_CS_MAP(SupplementalFileMap, SupplementalLibrary::SupplementalFileFormat, std::vector< boost::filesystem::path >)
