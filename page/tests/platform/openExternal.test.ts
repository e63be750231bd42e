import { afterEach, describe, expect, it, vi } from 'vitest'
import { externalUrl, openExternal } from '../../src/platform/openExternal'
import { installFakeBridge, rejectWith, removeFakeBridge } from '../fakeBridge'

afterEach(removeFakeBridge)

describe('externalUrl', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['http://10.0.0.5:9719/', 'http://10.0.0.5:9719/'],
    ['mailto:sales@haishu-cnc.cn', 'mailto:sales@haishu-cnc.cn'],
    ['tel:+8657487000000', 'tel:+8657487000000'],
    ['www.haishu-cnc.cn', 'https://www.haishu-cnc.cn/'],
    ['haishu-cnc.cn/about', 'https://haishu-cnc.cn/about'],
    ['example.com:8443/x', 'https://example.com:8443/x'],
    ['  https://example.com  ', 'https://example.com/'],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['data:text/html,hi', null],
    ['ftp://example.com', null],
    ['https://', null],
    ['not a url', null],
    ['', null],
    ['https://exa mple.com', null],
    // A mail link keeps its addresses and the fields a mail client cannot harm the user with.
    [
      'mailto:a@b.c,d@e.f?subject=Hi&body=x&cc=g@h.i&bcc=j@k.l',
      'mailto:a@b.c,d@e.f?subject=Hi&body=x&cc=g@h.i&bcc=j@k.l',
    ],
    ['mailto:a@b.c?attach=/etc/passwd', 'mailto:a@b.c'],
    ['MAILTO:a@b.c?Subject=s&attachment=C:%5Cboot.ini&BODY=b', 'mailto:a@b.c?Subject=s&BODY=b'],
    ['mailto:a@b.c?%61ttach=/x&%73ubject=s&to=x@y.z&from=q@r.s', 'mailto:a@b.c?%73ubject=s'],
    ['mailto:a@b.c?%E0=1&body', 'mailto:a@b.c?body'],
    ['mailto:a@b.c#x?attach=/x', 'mailto:a@b.c'],
  ])('%s → %s', (raw, expected) => {
    expect(externalUrl(raw)).toBe(expected)
  })
})

describe('openExternal', () => {
  it('opens an allowed URL through the opener', async () => {
    const fake = installFakeBridge({ 'plugin:opener|open_url': () => null })
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    expect(await openExternal('haishu-cnc.cn')).toBe(true)
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://haishu-cnc.cn/' }])
    expect(open).not.toHaveBeenCalled()
  })

  it('falls back to a new browsing context without opener when the opener fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    installFakeBridge({ 'plugin:opener|open_url': () => rejectWith('not allowed by ACL') })
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await openExternal('https://example.com/x')
    expect(open).toHaveBeenCalledWith('https://example.com/x', '_blank', 'noopener,noreferrer')
  })

  it('hands the opener a mail link without its attachments', async () => {
    const fake = installFakeBridge({ 'plugin:opener|open_url': () => null })
    await openExternal('mailto:sales@example.com?subject=报价&attach=%2Fhome%2Fu%2F.ssh%2Fid_rsa')
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'mailto:sales@example.com?subject=%E6%8A%A5%E4%BB%B7' },
    ])
  })

  it('never opens a refused URL in any way', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const fake = installFakeBridge({ 'plugin:opener|open_url': () => null })
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    expect(await openExternal('file:///C:/Windows/system32/calc.exe')).toBe(false)
    expect(fake.calls).toHaveLength(0)
    expect(open).not.toHaveBeenCalled()
  })
})
