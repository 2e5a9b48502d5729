/*
 * Reads three tables of a SQLite file and turns their rows into card records. Attachments and
 * sliders are loaded first, into maps keyed by attachment id, because every card row looks up both
 * while its record is built. The card pass also reads the picture, makes the thumbnail and hands
 * the record straight to the card manager, with one flag remembering a refusal. That flag decides
 * the end: the files are deleted only after the connection is closed and no card was refused.
 */
#include "datalibraries/legacyimport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>
#include <sqlite3.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "misc/base64.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr const char* kDatabase = "localdb.sqlite";
constexpr const char* kMedia = "media";
const auto kLocal = SB::Location::LocalAppData;

// One attachment row, reduced to what a card takes from it. The defaults also serve a card whose
// attachment id has no row.
struct VolumeAttachmentRow
{
    std::string projectName;
    std::string renderName;
    // Kept as raw text; it reaches ScenePoseFromJson wrapped in a JSON string value, not as a
    // parsed object.
    std::string scenePose;
    std::string options;
    int currentFrame = 0;
};

struct SliderRow
{
    std::string name;
    float value = 0.0f;
};

// A text column; SQL NULL reads as the empty text.
std::string ColumnText(sqlite3_stmt* statement, int column)
{
    // SQLite owns this buffer and may drop it at the next step or finalize, so the text is copied
    // out at once.
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Runs "SELECT * FROM `table`;" and hands every row to onRow; a missing table gives no rows.
template <typename OnRow> void ForEachRow(sqlite3* database, const char* table, OnRow onRow)
{
    // An identifier cannot be bound as a parameter, so the name is spliced in; callers pass
    // literals. Because of the "*", the column numbers in the row handlers depend on the column
    // order of the table.
    const std::string sql = std::string("SELECT * FROM `") + table + "`;";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        statement = nullptr;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW)
        onRow(statement);
    // Finalizing a null statement does nothing, so a failed prepare needs no path of its own.
    sqlite3_finalize(statement);
}

// Any code other than "s" or "c" takes the last name, including the empty text a NULL column
// gives.
std::string RenderName(const std::string& code)
{
    if (code == "s")
        return "Surface";
    if (code == "c")
        return "Cinematic";
    return "MultipurposeShader";
}

std::string FormatFloat(float value)
{
    // "%f" writes six decimals, so 0.5 becomes "0.500000". The largest float needs 39 digits, a
    // sign, a point and six decimals, 47 characters, which fits.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return text;
}

// Builds single-line JSON that names one active renderer and holds, under that same name, its
// options and slider values.
std::string RenderSettings(const VolumeAttachmentRow& attachment, const std::vector<SliderRow>& sliders)
{
    Json::Value render(Json::objectValue);
    render["EnabledOptions"] = Json::Value(Json::arrayValue);
    // Every piece after the first, empty pieces included.
    size_t start = attachment.options.find(',');
    while (start != std::string::npos)
    {
        const size_t end = attachment.options.find(',', start + 1);
        // For "x,a,,b" this appends "a", "" and "b"; a text without a comma appends nothing. After
        // a trailing comma, start + 1 equals the length, which substr accepts and answers with an
        // empty piece.
        render["EnabledOptions"].append(
            attachment.options.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = end;
    }
    Json::Value values(Json::objectValue);
    std::string red;
    std::string green;
    std::string blue;
    // The three intensity rows may come in any order: red and green carry their own trailing
    // space, so 1, 0.5 and 0.25 join as "1.000000 0.500000 0.250000". Other sliders stay numbers
    // under a "u_" prefix, and a repeated name keeps its last value.
    for (const SliderRow& slider : sliders)
    {
        if (slider.name == "intensityR")
            red = FormatFloat(slider.value) + " ";
        else if (slider.name == "intensityG")
            green = FormatFloat(slider.value) + " ";
        else if (slider.name == "intensityB")
            blue = FormatFloat(slider.value);
        else
            values["u_" + slider.name] = double(slider.value);
    }
    values["u_intensity_rgb"] = red + green + blue;
    render["Sliders"] = values;
    Json::Value root(Json::objectValue);
    root["ActiveRenderer"] = attachment.renderName;
    root["Renders"][attachment.renderName] = render;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

// Callback for the PNG writer; context is the std::string whose address Thumbnail passes along.
void AppendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A PNG of a quarter of each side (at least 1 x 1) as Base64; empty when undecodable.
std::string Thumbnail(const std::string& bytes)
{
    const Raster picture = LibraryFiles::DecodePicture(bytes);
    if (!picture.Valid())
        return std::string();
    const int width = picture.GetSize().x;
    const int height = picture.GetSize().y;
    // Integer division rounds down: 1023 gives 255, while 3 would give 0 and is raised to 1 so
    // that the resize has a pixel to fill.
    const int thumbWidth = std::max(1, width / 4);
    const int thumbHeight = std::max(1, height / 4);
    std::vector<unsigned char> resized(size_t(thumbWidth) * size_t(thumbHeight) * 4);
    // A stride of 0 means tightly packed rows, which holds for both buffers; the final 4 matches
    // the RGBA8 that DecodePicture returns.
    stbir_resize_uint8(picture.GetData(), width, height, 0, resized.data(), thumbWidth, thumbHeight, 0, 4);
    std::string png;
    stbi_write_png_to_func(AppendBytes, &png, thumbWidth, thumbHeight, 4, resized.data(), thumbWidth * 4);
    return Base64Encode(reinterpret_cast<const unsigned char*>(png.data()), uint32_t(png.size()));
}

} // namespace

bool ImportLocalDatabase(CardManager& cards)
{
    if (!SB::FileSystem::IsFile(kDatabase, kLocal))
        return false;
    const std::string path = SB::FileSystem::GetAbsolutePath(kDatabase, kLocal).string();
    sqlite3* database = nullptr;
    // Opening succeeds on any file; reading the schema tells whether it is a database.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(database, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        // The message belongs to the connection, so it is printed before the close. SQLite can
        // hand out a connection even when opening fails, which is why this path closes it too.
        Print(LOG_ERROR, "The legacy database %s cannot be opened: %s; it is kept", path.c_str(),
              database != nullptr ? sqlite3_errmsg(database) : "out of memory");
        sqlite3_close(database);
        return false;
    }

    std::map<int, VolumeAttachmentRow> attachments;
    ForEachRow(database, "OrilonNotebookBackend_volumeattachment", [&](sqlite3_stmt* row) {
        // Column 0 is the id the cards refer to. If an id repeats, the record is cleared first and
        // the later row wins.
        VolumeAttachmentRow& attachment = attachments[sqlite3_column_int(row, 0)];
        attachment = VolumeAttachmentRow();
        attachment.projectName = ColumnText(row, 1);
        attachment.renderName = RenderName(ColumnText(row, 2));
        attachment.scenePose = ColumnText(row, 3);
        attachment.options = ColumnText(row, 4);
        attachment.currentFrame = sqlite3_column_int(row, 5);
    });
    std::map<int, std::vector<SliderRow>> sliders;
    ForEachRow(
        database, "OrilonNotebookBackend_slidertable",
        [&](sqlite3_stmt* row) {
            // Column 3 holds the attachment id, so all sliders of one attachment gather under the
            // key the card pass uses.
            sliders[sqlite3_column_int(row, 3)].push_back({ColumnText(row, 1), float(sqlite3_column_double(row, 2))});
        });

    // Starts true, so a database without cards counts as imported; a card left out for lack of a
    // picture does not change it either.
    bool everyCardStored = true;
    ForEachRow(database, "OrilonNotebookBackend_card", [&](sqlite3_stmt* row) {
        const int attachmentId = sqlite3_column_int(row, 12);
        // Indexing creates a default entry for an unknown id instead of failing, and the reference
        // stays valid because map insertions move no elements.
        const VolumeAttachmentRow& attachment = attachments[attachmentId];
        CardRecord card;
        card.m_title = ColumnText(row, 1);
        card.m_imageFilename = ColumnText(row, 2);
        card.m_description = ColumnText(row, 3);
        card.PoseFromJson(Json::Value(ColumnText(row, 7)));
        card.ScenePoseFromJson(Json::Value(attachment.scenePose));
        card.m_projectName = attachment.projectName;
        card.m_currentFrame = attachment.currentFrame;
        // CardManager::RestoreMainView applies the frame and the render settings only to a card
        // with a pose; without this flag it would load the first frame and ignore both.
        card.m_hasPose = true;
        card.m_shaderSettings = RenderSettings(attachment, sliders[attachmentId]);
        SB::FileHandle image;
        // An empty name is not opened, since the joined path would then name the media folder
        // itself.
        if (!card.m_imageFilename.empty())
            image = SB::FileSystem::OpenFile(std::filesystem::path(kMedia) / card.m_imageFilename,
                                             SB::IFile::FILE_READ, kLocal);
        if (!image.Valid())
        {
            Print(LOG_WARNING, "The legacy card \"%s\" has no picture file \"%s\"; it is left out", card.m_title.c_str(),
                  card.m_imageFilename.c_str());
            // Leaves only the handler of this row; the loop goes on with the next card.
            return;
        }
        const std::string bytes = image.ReadWholeFile();
        card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
        card.m_imageDataThumbnail = Thumbnail(bytes);
        // A refusal does not stop the pass: the remaining cards are still offered to the store.
        if (!cards.SaveCardToDB(card.m_projectName, ColumnText(row, 10), card))
            everyCardStored = false;
    });
    // Closed before the deletion, as some platforms refuse to delete an open file. ForEachRow has
    // finalized its statements by now, which sqlite3_close requires.
    sqlite3_close(database);

    if (!everyCardStored)
    {
        Print(LOG_ERROR, "The card store refused legacy cards; the legacy database %s is kept", path.c_str());
        return false;
    }
    // The database goes first because its presence is what starts an import; a leftover media
    // folder alone does not.
    SB::FileSystem::Delete(kDatabase, kLocal);
    SB::FileSystem::Delete(kMedia, kLocal);
    return true;
}
