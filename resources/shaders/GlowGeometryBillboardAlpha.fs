#version 330 core
// Textured planes with a depth switch: the texture's sub-rectangle times the vertex colour
// (the vertex colour alone without a texture), transparent texels dropped; with
// u_ignoreDepth the plane is drawn over everything in front of it (its fragments take the
// nearest depth).
in vec2 g_uv;
in vec4 g_color;

uniform sampler2D u_texture;
uniform vec4 u_textureTransform;
uniform int u_ignoreDepth;
uniform int u_hasTexture;

out vec4 fragColor;

vec2 SubRectangle(vec2 uv)
{
    if (u_textureTransform.z <= 0.0 || u_textureTransform.w <= 0.0)
        return uv;
    // Sampling stays half a texel inside, so that neighbours in an atlas never bleed in.
    vec2 texel = clamp(uv * u_textureTransform.zw, vec2(0.5), max(u_textureTransform.zw - 0.5, vec2(0.5)));
    return (u_textureTransform.xy + texel) / vec2(textureSize(u_texture, 0));
}

void main()
{
    vec4 color = u_hasTexture != 0 ? texture(u_texture, SubRectangle(g_uv)) * g_color : g_color;
    if (color.a < 0.5 / 255.0)
        discard;
    fragColor = color;
    gl_FragDepth = u_ignoreDepth != 0 ? gl_DepthRange.near : gl_FragCoord.z;
}
