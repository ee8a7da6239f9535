import { describe, expect, it } from 'vitest';
import { comparable, compareVersions, meetsMinimum, parseVersion, updateAvailable } from './version';

describe('version texts', () => {
  it.each([
    ['1', [1, 0, 0]],
    ['0.10', [0, 10, 0]],
    [' 0.10.2104 ', [0, 10, 2104]],
    ['007.1.2', [7, 1, 2]],
  ])('%j parses as %j', (text, parts) => expect(parseVersion(text)).toEqual(parts));

  it.each(['', '1.2.3.4', '1.2.3-beta', 'v1.2', '1..2', '1.2.', '.1', '-1', '1.a'])('%j is refused', (text) =>
    expect(() => parseVersion(text)).toThrow('Client version must be a numeric SemVer string.'),
  );

  it.each([
    ['1', '1.0.0', 0],
    ['0.10.2104', '0.10.999', 1],
    ['0.9', '0.10', -1],
    ['2', '1.99.99', 1],
  ])('%s against %s is %i', (a, b, order) => expect(compareVersions(a, b)).toBe(order));

  it('an update needs two comparable versions, the current one lower', () => {
    expect(updateAvailable('0.10.2104', '0.10.2105')).toBe(true);
    expect(updateAvailable('0.10.2104', '0.10.2104')).toBe(false);
    expect(updateAvailable('0.11', '0.10.9')).toBe(false);
    expect(updateAvailable('0.10.2104-beta', '9.0')).toBe(false);
    expect(updateAvailable(null, '9.0')).toBe(false);
    expect(updateAvailable('0.1', undefined)).toBe(false);
    expect(comparable('1.2', '3')).toBe(true);
  });

  it.each([
    ['0.10.2104', '', true],
    ['0.10.2104', null, true],
    ['0.10.2104', '0.10.2104', true],
    ['0.10.2104', '0.10.2105', false],
    ['0.11', '0.10.2105', true],
    ['nonsense', '0.1', false],
    [null, '0.1', false],
  ])('version %j meets minimum %j: %s', (version, minimum, ok) => expect(meetsMinimum(version, minimum)).toBe(ok));
});
