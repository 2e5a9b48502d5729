#version 330 core
// Billboards and planes. Unlit (u_isLit 0): the texture's sub-rectangle times the vertex
// colour; for billboards (u_blackUntinted 1) an opaque black vertex colour leaves the texture
// as it is: text labels (measurements, region sizes, skeleton and onion labels) are placed
// with a black vertex, and multiplied by it they would be dark boxes without their text. Lit (u_isLit 1): the vertex colour (u_hasColor) and/or the texture (u_hasTexture)
// lit by the sun and the sky, on both faces.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform vec4 u_textureTransform;
uniform int u_isLit;
uniform int u_hasTexture;
uniform int u_hasColor;
uniform int u_blackUntinted;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

out vec4 fragColor;

// The sub-rectangle (x, y, width, height in texels from the top-left); all zero: the whole
// texture.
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
    if (u_isLit == 0)
    {
        vec4 tint = g_color;
        if (u_blackUntinted != 0 && tint.rgb == vec3(0.0))
            tint.rgb = vec3(1.0);
        fragColor = texture(u_texture, SubRectangle(g_uv)) * tint;
        return;
    }
    vec4 base = vec4(1.0);
    if (u_hasColor != 0)
        base *= g_color;
    if (u_hasTexture != 0)
        base *= texture(u_texture, SubRectangle(g_uv));
    vec3 n = gl_FrontFacing ? g_normal : -g_normal;
    float sun = max(dot(normalize(n), normalize(u_sunDirection)), 0.0);
    fragColor = vec4(base.rgb * (u_skyLuminance + u_sunLuminance * sun), base.a);
}
