#pragma once
// TransformationToolScene is the transformation tool's scene: the controller model of the
// default scene and, in the point-pair modes, a sphere at the pointer tip in the colour of the
// next point to be placed (red a first point, blue a second one), shared with the room.
// Nothing beyond the model without a main project or while key frames are captured.
//
// Thread safety: none; engine thread only.

#include "toolchain/defaulttoolscene.h"

class TransformationToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    ~TransformationToolScene() override;

    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
};
