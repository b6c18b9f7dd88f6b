// A static build registers its plug-ins' entries by name: a patch naming one takes it, and a name the
// build does not have is refused with the field at fault and the names it has. (Its own executable:
// once an entry is linked, the parser loads no library files in this process.)
#include <gtest/gtest.h>

#include <string>

#include "host/patch.h"

using modhost::Library;
using modhost::Patch;

TEST(LinkedEntries, PatchesTakeLinkedEntriesByNameAndRefuseOthers)
{
    const auto file = Library::Load(Library::PluginFile(SE_PLUGIN_DIR, "rbj_coeff"));
    Library::AddLinked("linked_rbj", file->entry());

    auto patch = Patch::FromJsonText(R"({ "frames": 256, "instances": [ { "name": "r", "plugin": "linked_rbj",
        "pins": { "Cutoff": 6 } } ] })", "p.json", "/nowhere");
    EXPECT_EQ(patch->nodes[0].library, Library::Linked("linked_rbj"));
    EXPECT_EQ(patch->nodes[0].library->info().name, file->info().name);
    patch->Render();
    EXPECT_NE(patch->nodes[0].instance->Output(2).back(), 0.0f);

    try {
        Patch::FromJsonText(R"({ "instances": [ { "plugin": "linked_rbj" }, { "plugin": "rbj_coeff" } ] })", "p.json",
                            SE_PLUGIN_DIR);
        FAIL() << "a plug-in the build does not link was loaded";
    } catch (const modhost::Error& e) {
        EXPECT_STREQ(e.what(), "p.json: instances[1].plugin: no plug-in named \"rbj_coeff\" in this build (linked_rbj)");
    }
}
