#version 330 core
// Converts the scene's depth into what the ray caster compares with: the distance, in the
// volume's local units, from the near-plane point of the pixel's ray to the scene surface
// behind it. Where the scene has nothing (depth 1) the rays run free. Built with the define
// MULTISAMPLED for a multisampled scene depth, whose first sample stands for the pixel.
in vec2 v_ndc;

#ifdef MULTISAMPLED
uniform sampler2DMS u_texture; // the scene depth, unit 4
#else
uniform sampler2D u_texture; // the scene depth, unit 4
#endif
uniform vec2 u_size; // the scene's viewport in pixels
uniform mat4 u_IWV;  // view space to the volume's local frame
uniform mat4 u_IP;   // clip space to view space

out vec4 fragColor;

float SceneDistance(float depth)
{
    if (depth >= 1.0)
        return 1.0e30;
    vec4 nearPoint = u_IP * vec4(v_ndc, -1.0, 1.0);
    vec4 scenePoint = u_IP * vec4(v_ndc, depth * 2.0 - 1.0, 1.0);
    vec3 span = scenePoint.xyz / scenePoint.w - nearPoint.xyz / nearPoint.w;
    return length(mat3(u_IWV) * span);
}

void main()
{
    ivec2 texel = clamp(ivec2((v_ndc * 0.5 + 0.5) * u_size), ivec2(0), ivec2(u_size) - 1);
    fragColor = vec4(SceneDistance(texelFetch(u_texture, texel, 0).r));
}
