// SPDX-License-Identifier: Zlib
#include "video_script.h"

namespace reelkit::testkit {

// Builds a complete video file from scripted frames in two passes over the same steps. The first
// sorts the values by kind into one list per frame, from which the four block trees are made; the
// second writes the steps in script order with those finished trees. The trees, the packets and
// the adjusted header then go into the file together.
Bytes ScriptedVideo(Header header, const std::vector<FrameScript>& frames)
{
    std::vector<std::vector<uint16_t>> type, monoColor, monoMap, full;
    for (const FrameScript& frame : frames) {
        // Every frame adds an entry to all four lists, even an empty one, so the frame boundaries
        // stay aligned.
        type.emplace_back();
        monoColor.emplace_back();
        monoMap.emplace_back();
        full.emplace_back();
        for (const Step& s : frame) {
            switch (s.kind) {
            case Step::kType: type.back().push_back(s.a); break;
            case Step::kMono:
                monoColor.back().push_back(s.a);
                monoMap.back().push_back(s.b);
                break;
            case Step::kFull: full.back().push_back(s.a); break;
            case Step::kSubMode: break;
            }
        }
    }
    BlockTrees trees;
    trees.type = BlockTree::FromFrameValues(type);
    trees.monoColor = BlockTree::FromFrameValues(monoColor);
    trees.monoMap = BlockTree::FromFrameValues(monoMap);
    trees.full = BlockTree::FromFrameValues(full);
    // Changes the local copy of the header, before the file is assembled from it.
    SetMinimumTreeSizes(header, trees);

    const bool version4 = header.signature == kSignatureSmk4;
    std::vector<FramePacket> packets;
    for (const FrameScript& frame : frames) {
        VideoRegionWriter w(trees, version4);
        for (const Step& s : frame) {
            switch (s.kind) {
            case Step::kType: w.TypeCode(s.a); break;
            case Step::kSubMode: w.FullSubMode(s.a); break;
            case Step::kMono: w.MonoBlock(s.a, s.b); break;
            case Step::kFull: w.FullValue(s.a); break;
            }
        }
        // Built in place: a local packet copied in makes GCC warn, wrongly,
        // that its empty optional chunks may be destroyed uninitialized.
        packets.emplace_back().video = w.Finish();
    }
    return AssembleFile(header, SerializeTreeBlock(trees), packets).Serialize();
}

}  // namespace reelkit::testkit
