// The normal-mapped ground under a light that circles over it.

float g_fTime;                      // seconds of the ground's own clock
float4x4 g_mWorldViewProjection;
float4x4 g_mWorld;
float4x4 g_mWorldInv;
float4 vLightDir;                   // xyz: towards the light, in the ground's space; w: ambient (negative darkens)
float4 vLightInv;                   // the same light in world space
float4 vEyePos;                     // the camera, in the ground's space

texture g_txScene;
texture g_tex_nor;

sampler SceneSamp = sampler_state
{
  Texture = <g_txScene>;
  MinFilter = LINEAR;
  MagFilter = LINEAR;
  MipFilter = LINEAR;
};
sampler NormalSamp = sampler_state
{
  Texture = <g_tex_nor>;
  MinFilter = LINEAR;
  MagFilter = LINEAR;
  MipFilter = LINEAR;
};

struct VS_INPUT
{
  float4 position : POSITION;
  float3 normal   : NORMAL;
  float2 uv       : TEXCOORD0;
};

struct VS_OUTPUT
{
  float4 position : POSITION;
  float2 uv       : TEXCOORD0;
  float3 light    : TEXCOORD1;   // tangent space
  float3 eye      : TEXCOORD2;   // tangent space
};

VS_OUTPUT GroundVS(VS_INPUT input)
{
  VS_OUTPUT output;
  output.position = mul(input.position, g_mWorldViewProjection);
  output.uv = input.uv;
  // The ground lies flat: the tangent runs along x, the binormal along z.
  float3 n = normalize(input.normal);
  float3 t = normalize(cross(float3(0.0f, 0.0f, 1.0f), n) + float3(0.0001f, 0.0f, 0.0f));
  float3 b = cross(n, t);
  float3 l = normalize(vLightDir.xyz);
  output.light = float3(dot(l, t), dot(l, b), dot(l, n));
  float3 e = normalize(vEyePos.xyz - input.position.xyz);
  output.eye = float3(dot(e, t), dot(e, b), dot(e, n));
  return output;
}

float4 GroundPS(VS_OUTPUT input) : COLOR0
{
  float3 sampled = tex2D(NormalSamp, input.uv).xyz;
  float3 n = dot(sampled, sampled) > 0.0f ? normalize(sampled * 2.0f - 1.0f) : float3(0.0f, 0.0f, 1.0f);
  float3 l = normalize(input.light);
  float3 h = normalize(l + normalize(input.eye));
  float diffuse = saturate(saturate(dot(n, l)) - vLightDir.w * 0.5f);
  float specular = pow(saturate(dot(n, h)), 24.0f) * 0.3f;
  float4 decal = tex2D(SceneSamp, input.uv);
  return float4(saturate(decal.rgb * diffuse + specular), 1.0f);
}

technique RenderScene
{
  pass P0
  {
    VertexShader = compile vs_2_0 GroundVS();
    PixelShader  = compile ps_2_0 GroundPS();
    CullMode = None;
  }
}
