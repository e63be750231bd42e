import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import LeadContactBlock from '../../src/leads/drilldown/LeadContactBlock.vue'
import { mailLink } from '../../src/mining/contactFields'

describe('mined addresses', () => {
  it.each([
    ['sales@haishu-cnc.cn', 'mailto:sales@haishu-cnc.cn'],
    ['Zhang.Wei+cn@example.com', 'mailto:Zhang.Wei+cn@example.com'],
    // What would add fields or another address, or cut the address short, is never a link.
    ['a@b.c?attach=/etc/passwd', null],
    ['a@b.c&attach=/etc/passwd', null],
    ['a%40b.c', null],
    ['a@b.c#x', null],
    ['a@b.c bcc@evil.example', null],
  ])('%s → %s', (address, link) => {
    expect(mailLink(address)).toBe(link)
  })
})

describe('LeadContactBlock', () => {
  it.each([
    ['haishu-cnc.cn', 'https://haishu-cnc.cn/'],
    ['https://www.haishu-cnc.cn/about', 'https://www.haishu-cnc.cn/about'],
    ['javascript:alert(1)', null],
    ['quon://localhost/index.html', null],
    ['about:blank', null],
    ['file:///etc/passwd', null],
  ])('binds the website %s to %s only when the opener takes it', (website, href) => {
    const wrapper = mount(LeadContactBlock, { props: { phone: '+86 574 8700 0000', website, address: '' } })
    const links = wrapper.findAll('a').map((a) => a.attributes('href'))
    expect(links).toEqual(href === null ? ['tel:+8657487000000'] : ['tel:+8657487000000', href])
    expect(wrapper.text()).toContain(website)
  })
})
