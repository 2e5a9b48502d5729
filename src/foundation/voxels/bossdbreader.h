#pragma once
// BossDBReader is the volume source over one channel of a BossDB web service: it lists the
// service's collections, experiments and channels for a browser, and opens a box (offset and
// size in voxels of an experiment's coordinate frame) of one channel, whose blocks it fetches
// as "cutout" requests answered with Blosc-compressed voxels. Replies other than cutouts are
// JSON. GetBossDBDataProvider opens a box and wraps the reader in a DataProvider when the box
// lies inside the frame.
//
// The service's base address (".../v1", no final slash) and access token come from the
// configuration ("bossDBAddress", "bossDBToken") unless given to the constructor.
//
// What the service says is checked: a member of another JSON type reads as absent, a cutout
// must decompress to exactly the box's bytes, a failing cutout is retried a bounded number of
// times and then read as an invalid raster with a logged error, a box the service finds too
// large (code 2000) is fetched in up to eight non-empty parts (a single voxel cannot be
// split: an error), and a request that stalls is cancelled after the request timeout.
//
// Channels: without a channel selection a block holds the opened channel; with one, index c
// names the experiment's usable channel c (channels of type "uint64" are not offered). The
// element type is the opened channel's.
//
// Thread safety: OpenExperiment must complete before reads. ReadBlock may run on several
// threads at once (each request waits on its own state; decompression uses Blosc's
// context functions, which need no process-wide set-up). The listing operations may run at
// any time on any thread. Requests run on the HTTP connection pool given (by default the
// process-wide one), whose workers must not be the threads that wait here.

#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <json/value.h>

#include "foundation/voxels/ireader.h"

class DataProvider;
class URLConnectionPool;

class BossDBReader : public IReader
{
public:
    // Address and token from the configuration; the process-wide connection pool.
    BossDBReader();
    // Address, token and pool given (a null pool means the process-wide one).
    BossDBReader(std::string address, std::string token, URLConnectionPool* pool = nullptr);
    BossDBReader(const BossDBReader&) = default;
    BossDBReader& operator=(const BossDBReader&) = default;
    ~BossDBReader() override;

    // How failing cutouts are retried: at most `attempts` tries each (at least 1), `delayMs`
    // apart; a request that has not ended after `timeoutMs` is cancelled and counts as failed.
    void SetRequestPolicy(int attempts, int delayMs, int timeoutMs);

    // Contacts the service and records the box: the experiment's record, its coordinate
    // frame and its usable channels. Nothing is reported to the caller; a failed open leaves
    // the total size (0, 0, 0), which GetBossDBDataProvider refuses.
    void OpenExperiment(const std::string& collection, const std::string& experiment, const std::string& channel,
                        glm::ivec3 offset, glm::ivec3 size);

    std::vector<std::string> GetCollections();
    std::vector<std::string> GetCollectionExperiments(std::string collection);
    std::vector<std::string> GetCollectionExperimentsChannels(std::string collection, std::string experiment);
    // 8, 16, 32 or 64 for "uint8" ... "uint64" in any case; 0 for anything else or a failure.
    int GetChannelBitDepth(const std::string& collection, const std::string& experiment, const std::string& channel);

    using IReader::ReadBlock;
    // The box at offset (relative to the opened box) of the channels read; invalid on error.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // The frame's voxel sizes as real numbers; 1 where absent.
    glm::vec3 GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;
    std::vector<std::string> GetChannelNames() override;
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // The extent of the experiment's coordinate frame in voxels; (0, 0, 0) until known.
    virtual glm::ivec3 GetTotalSize() const;
    // The unit of the voxel sizes, abbreviated ("nm", "µm" in UTF-8, "mm", "cm").
    virtual std::string GetVoxelUnit() const;

private:
    enum class Outcome
    {
        Success,
        Split,
        Failure,
    };

    Json::Value GetJsonRequest(const std::string& url);
    Raster GetRasterFromRequest(glm::ivec3 origin, glm::ivec3 size, int frame, int channel, int type);
    Raster GetRasterChunksFromRequest(glm::ivec3 origin, glm::ivec3 size, int frame, int channel, int type);
    Outcome TryCutout(const std::string& url, glm::ivec3 size, int type, Raster& result);
    std::string ExperimentPath() const;

    std::string m_address;
    std::string m_token;
    URLConnectionPool* m_pool = nullptr;
    int m_attempts = 3;
    int m_retryDelayMs = 5000;
    int m_timeoutMs = 120000;

    std::string m_collection;
    std::string m_experiment;
    std::string m_channel;
    Json::Value m_experimentInfo;
    Json::Value m_coordFrame;
    std::vector<std::string> m_channelNames;
    std::vector<Json::Value> m_channelInfos;
    Json::Value m_openedChannelInfo;
    int m_channelsCount = 1;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    bool m_typeKnown = false;
    std::string m_voxelUnit;
    glm::ivec3 m_totalSize{0, 0, 0};
    glm::ivec3 m_offset{0, 0, 0};
    glm::ivec3 m_size{0, 0, 0};
};

// Opens the box of the channel with the configured service. An empty provider (not Valid)
// when the box has a negative offset, an empty size, or does not lie inside the channel's
// coordinate frame (which includes a service that could not be reached).
DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size);
