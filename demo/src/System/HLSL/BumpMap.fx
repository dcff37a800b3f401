// Normal-mapped models: the decal texture on stage 0, lit per pixel through the normal map in
// the space of each polygon's tangent.

float4x4 mWVP;          // world x view x projection
float4 vLightDir;       // xyz: towards the light, in model space; w: how much of the light is direct
float4 vEyePos;         // the camera, in world space

texture DecaleTex;
texture NormalMap;

sampler DecaleSamp : register(s0);   // stage 0 holds the decal
sampler NormalSamp = sampler_state
{
  Texture = <NormalMap>;
  MinFilter = LINEAR;
  MagFilter = LINEAR;
  MipFilter = NONE;
  AddressU = Wrap;
  AddressV = Wrap;
};

struct VS_INPUT
{
  float4 position : POSITION;
  float3 normal   : NORMAL;
  float3 tangent  : TANGENT;
  float2 uv       : TEXCOORD0;
};

struct VS_OUTPUT
{
  float4 position : POSITION;
  float2 uv       : TEXCOORD0;
  float3 light    : TEXCOORD1;   // towards the light, in tangent space
  float3 eye      : TEXCOORD2;   // towards the camera, in tangent space
};

VS_OUTPUT BumpVS(VS_INPUT input)
{
  VS_OUTPUT output;
  output.position = mul(input.position, mWVP);
  output.uv = input.uv;
  float3 n = normalize(input.normal);
  float3 t = normalize(input.tangent - n * dot(input.tangent, n) + float3(0.0001f, 0.0f, 0.0f));
  float3 b = cross(n, t);
  float3 l = normalize(vLightDir.xyz);
  output.light = float3(dot(l, t), dot(l, b), dot(l, n));
  float3 e = normalize(vEyePos.xyz - input.position.xyz);
  output.eye = float3(dot(e, t), dot(e, b), dot(e, n));
  return output;
}

float4 BumpPS(VS_OUTPUT input) : COLOR0
{
  float3 sampled = tex2D(NormalSamp, input.uv).xyz;
  // Without a normal map the surface is flat.
  float3 n = dot(sampled, sampled) > 0.0f ? normalize(sampled * 2.0f - 1.0f) : float3(0.0f, 0.0f, 1.0f);
  float3 l = normalize(input.light);
  float3 h = normalize(l + normalize(input.eye));
  float diffuse = saturate(dot(n, l)) * vLightDir.w + (1.0f - vLightDir.w);
  float specular = pow(saturate(dot(n, h)), 16.0f) * 0.25f;
  float4 decal = tex2D(DecaleSamp, input.uv);
  return float4(saturate(decal.rgb * diffuse + specular), decal.a);
}

technique BumpMapDraw
{
  pass P0
  {
    VertexShader = compile vs_2_0 BumpVS();
    PixelShader  = compile ps_2_0 BumpPS();
  }
}
