// The lowest client version that can open a profile configuration, sent with every create and save so that an
// older client refuses a configuration that uses what it cannot run.

import { compareVersions } from './version';

const baseVersion = '0.10.1101';

const mappingTypeVersions: Record<string, string> = Object.fromEntries(
  [
    'Tap',
    'Dpad',
    'Aiming',
    'Swipe',
    'SimpleSwipe',
    'FourWaySwipe',
    'FreeLook',
    'Macro',
    'Recoil',
    'ZoomIo',
    'Info',
    'DpadStick',
    'CameraPanStick',
    'FreeLookStick',
    'StickMouse',
    'Moba',
    'MobaStick',
    'MobaDpad',
    'MobaCancel',
    'RightButtonMove',
  ].map((name) => [name.toLowerCase(), baseVersion]),
);

interface FeatureRule {
  path: string;
  version: string;
}

const sceneRules: FeatureRule[] = [{ path: 'guideImages.0', version: baseVersion }];
// No rule is needed yet for mappings, neither for every type nor for one type.
const mappingRulesForAll: FeatureRule[] = [];
const mappingRulesByType: Record<string, FeatureRule[]> = {};

export class UnknownMappingTypeError extends Error {
  // The code the views show it by, like a native rejection's.
  readonly code = 'unknown_mapping_type';
  constructor(value: unknown) {
    super(`Unknown mappingType: ${String(value)}`);
    this.name = 'UnknownMappingTypeError';
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// "*" matches a list any element of which matches the rest; a name matches an object that has that member.
export function pathExists(value: unknown, steps: readonly string[]): boolean {
  if (steps.length === 0) return true;
  const [step, ...rest] = steps;
  if (step === '*') return Array.isArray(value) && value.some((element) => pathExists(element, rest));
  const isContainer = value !== null && typeof value === 'object';
  return isContainer && Object.hasOwn(value, step) && pathExists((value as Record<string, unknown>)[step], rest);
}

export function minClientVersion(config: unknown): string {
  let highest = baseVersion;
  const raise = (version: string) => {
    if (compareVersions(version, highest) > 0) highest = version;
  };
  const applyRules = (value: unknown, rules: readonly FeatureRule[]) => {
    for (const rule of rules) if (pathExists(value, rule.path.split('.'))) raise(rule.version);
  };
  const scenes = isObject(config) && Array.isArray(config.scenes) ? config.scenes : [];
  for (const scene of scenes) {
    raise(baseVersion);
    applyRules(scene, sceneRules);
    const mappings = isObject(scene) && Array.isArray(scene.mappings) ? scene.mappings : [];
    for (const mapping of mappings) {
      if (!isObject(mapping)) continue;
      const type = mapping.mappingType;
      const name = typeof type === 'string' ? type.toLowerCase() : null;
      if (name === null || !Object.hasOwn(mappingTypeVersions, name)) throw new UnknownMappingTypeError(type);
      raise(mappingTypeVersions[name]);
      applyRules(mapping, mappingRulesForAll);
      applyRules(mapping, mappingRulesByType[name] ?? []);
    }
  }
  return highest;
}

export function withMinClientVersion<T extends object>(config: T): T & { minClientVersion: string } {
  return { ...config, minClientVersion: minClientVersion(config) };
}
